import os
import signal
import sys
import time


def on_term(number, frame):
    os.write(1, b"got signal %d\n" % number)
    sys.exit(5)


signal.signal(signal.SIGTERM, on_term)
os.write(1, b"waiting\n")
time.sleep(20)
sys.exit(1)
