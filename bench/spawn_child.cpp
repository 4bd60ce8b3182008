// The trivial child spawn_bench starts: it does nothing and exits 0, so the
// benchmark measures starting, waiting and reaping, not the child's work.
int main() { return 0; }
