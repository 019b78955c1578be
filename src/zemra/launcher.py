"""The `zemra` console script."""

import os
import signal


def _on_ctrl_c(signum, frame):
    # A KeyboardInterrupt raised while a module loads leaves NumPy or SciPy half-initialised and
    # surfaces as their import errors: then the command ends at once, as Ctrl-C ends it later.
    while frame is not None:
        if frame.f_code.co_filename.startswith("<frozen importlib"):
            os.write(2, b"zemra: interrupted\n")
            os._exit(130)
        frame = frame.f_back
    raise KeyboardInterrupt


# A Ctrl-C the command was started to ignore (`zemra ... &`, nohup) stays ignored.
if signal.getsignal(signal.SIGINT) is not signal.SIG_IGN:
    signal.signal(signal.SIGINT, _on_ctrl_c)


def main():
    from zemra.zemra_kernel import main as command

    return command()
