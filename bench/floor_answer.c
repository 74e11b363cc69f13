/* The floor of a conversation's turn: reads lines from standard input and answers each one with
   one line as soon as its LF arrives, with nothing but read(2) and write(2). */
#include <string.h>
#include <unistd.h>

int main(void) {
    char buffer[65536];
    const char answer[] = "ok\n";
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\n' && write(STDOUT_FILENO, answer, sizeof answer - 1) < 0)
                return 1;
    }
}
