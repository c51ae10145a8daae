#include <cstdio>
int main() { std::puts("orvane-decrypt: not built yet"); return 0; }
