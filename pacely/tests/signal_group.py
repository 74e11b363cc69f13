import os
import signal
import subprocess
import sys
import time

# Recorded with a signal's name (SIGHUP, SIGTERM) by the e2e cases that send it to the group.
# As the command: ignores the signal, starts a child of its own and ends with its status. As the
# child: reports the signal and exits 7.
number = getattr(signal, sys.argv[1])
if len(sys.argv) > 2:
    def on_signal(n, frame):
        os.write(1, b"child got signal %d\n" % n)
        sys.exit(7)
    signal.signal(number, on_signal)
    os.write(1, b"child waiting\n")
    time.sleep(20)
    sys.exit(1)
signal.signal(number, signal.SIG_IGN)
child = subprocess.Popen([sys.executable, __file__, sys.argv[1], "child"],
                         preexec_fn=lambda: signal.signal(number, signal.SIG_DFL))
sys.exit(child.wait())
