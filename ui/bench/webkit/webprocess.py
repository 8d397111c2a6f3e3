# The web processes a WebKitGTK bench script started, and their CPU time from /proc.
import os


def web_processes():
    found = []
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            stat = open(f'/proc/{entry}/stat').read()
        except OSError:
            continue
        name = stat[stat.index('(') + 1:stat.rindex(')')]
        parent = int(stat.rsplit(')', 1)[1].split()[1])
        if name.startswith('WebKitWebProces') and parent == os.getpid():
            found.append(int(entry))
    return found


def ticks(pid, thread=False):
    # thread: the main thread alone (its tid is the pid), without Mesa's software GL threads.
    path = f'/proc/{pid}/task/{pid}/stat' if thread else f'/proc/{pid}/stat'
    fields = open(path).read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])
