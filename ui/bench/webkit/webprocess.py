# What the WebKitGTK bench scripts share: the view set up as the window sets it, the web processes
# they started, and their CPU time from /proc.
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


def composite_damage_only(view):
    # As the window does: only the damaged part of the page is composited (where WebKit has it).
    settings = view.get_settings()
    features = type(settings).get_all_features()
    for i in range(features.get_length()):
        if features.get(i).get_identifier() == 'UseDamagingInformationForCompositing':
            settings.set_feature_enabled(features.get(i), True)
