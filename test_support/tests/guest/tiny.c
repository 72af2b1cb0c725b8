/* The smallest guest program: a marker word in data and two functions. */
unsigned int guest_marker = 0x12345678u;
unsigned int guest_zeroed[4];

int add_two(int a, int b) {
    return a + b;
}

__attribute__((section(".text.entry"))) void _start(void) {
    guest_zeroed[0] = (unsigned int)add_two(1, 2);
    for (;;) {
    }
}
