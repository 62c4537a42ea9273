"""One run's record, and how a writer ended: shared by every kind of output."""

import os
import signal


def new_record(**found):
    """One run's record, the same fields for every output; None where not measured."""
    record = {"rate": None, "cpu": None, "reader_cpu": None, "rss": None, "reader_rss": None,
              "write_size": None, "read_size": None, "missing": None}
    record.update(found)
    return record


def mean_size(total, calls, moved=None):
    """Bytes per call; None where the calls carried less than half of what was
    moved, as when a writer splices and writes only its error message."""
    if not calls or (moved is not None and total < moved / 2):
        return None
    return total / calls


def ended_by(status, *signals):
    """Whether a writer ended as one does when its output stops taking bytes:
    by one of these signals, or with status 1 where it catches or ignores them."""
    return (os.WIFSIGNALED(status) and os.WTERMSIG(status) in signals) or (
        os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1)


def ended_at_limit(status):
    """Ended by the file size limit, as a file writer should."""
    return ended_by(status, signal.SIGXFSZ)
