// The stand-in client of the benchmark: ends at once, so what is timed is the launching.
int main() { return 0; }
