/* Starts a program the way some launchers do: with SIGCHLD and SIGTERM
 * ignored and the signals the shell handles blocked, all of which a program
 * inherits across exec. Usage: inherit_launcher PROGRAM [ARG...] */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    signal(SIGCHLD, SIG_IGN);
    signal(SIGTERM, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, NULL);
    execv(argv[1], argv + 1);
    perror("execv");
    return 127;
}
