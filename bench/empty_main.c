/* The floor for a small conversion: starting a 32-bit C program. */
int main(void) { return 0; }
