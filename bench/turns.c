// turns ROUNDS -- COMMAND... -- COMMAND... [...]: runs each command once a
// round, taking turns (every other round in the reverse order), its
// standard output and error to /dev/null, and prints for each the median
// of its processor time (user and system, its reaped children's included:
// a tool's module's process) and the median and quartiles of its wall
// time, in ms, each against the first command's. Up to 8 commands; the
// first that fails stops the run. bench/startcompare.sh runs it.
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <sys/resource.h>
extern char **environ;
static int cmp(const void *a, const void *b) { double x = *(const double *)a, y = *(const double *)b; return x < y ? -1 : x > y; }
int main(int argc, char **argv) {
    int rounds = atoi(argv[1]);
    char **cmds[8]; int n = 0;
    for (int i = 2; i < argc; ++i) if (strcmp(argv[i], "--") == 0) { argv[i] = NULL; cmds[n++] = &argv[i + 1]; }
    double *t = calloc((size_t)rounds * n, sizeof(double)); double *u = calloc((size_t)rounds * n, sizeof(double));
    posix_spawn_file_actions_t fa; posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < n; ++k) {
            int c = (r & 1) ? n - 1 - k : k;
            struct timespec a, b; pid_t pid; int st;
            clock_gettime(CLOCK_MONOTONIC, &a);
            if (posix_spawn(&pid, cmds[c][0], &fa, NULL, cmds[c], environ) != 0) { perror("spawn"); return 1; }
            struct rusage ru; wait4(pid, &st, 0, &ru);
            clock_gettime(CLOCK_MONOTONIC, &b);
            if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) { fprintf(stderr, "command %d failed: %d\n", c, st); return 1; }
            u[c * rounds + r] = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
            t[c * rounds + r] = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
        }
    double m0 = 0, p0 = 0;
    for (int c = 0; c < n; ++c) {
        qsort(t + c * rounds, rounds, sizeof(double), cmp);
        qsort(u + c * rounds, rounds, sizeof(double), cmp);
        double p = u[c * rounds + rounds / 2];
        if (c == 0) p0 = p;
        printf("%d: processor median %.3f ms ratio %.3f\n", c, p, p / p0);
        double m = t[c * rounds + rounds / 2];
        if (c == 0) m0 = m;
        printf("%d: median %.3f ms (q1 %.3f, q3 %.3f) ratio %.3f  %s\n", c, m, t[c * rounds + rounds / 4], t[c * rounds + 3 * rounds / 4], m / m0, cmds[c][0]);
    }
    return 0;
}
