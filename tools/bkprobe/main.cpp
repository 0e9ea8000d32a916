#include <cstdio>
int main() { std::fprintf(stderr, "usage: bkprobe COMMAND ...\n"); return 2; }
