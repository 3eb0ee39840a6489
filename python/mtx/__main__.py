"""python -m mtx dis|asm [flags] [input [output]]: the two programs, where
only the module is installed.

The flags are parsed by the programs' own flag tables; the output, the
messages on standard error and the exit status are the programs'.
"""
import os
import signal
import stat
import sys
import tempfile

from . import _mtx

USAGE = """Usage: python -m mtx dis [mtxdis flags] [input.mid [output.mtx]]
       python -m mtx asm [mtxasm flags] [input.mtx [output.mid]]
Lists a Standard MIDI File as MIDI text (dis), or compiles MIDI text into
one (asm), as mtxdis and mtxasm do. --help after dis or asm tells the flags.
"""


def say(text):
    """A message on standard error, as the programs print it (the bytes of
    a name that is no UTF-8 as they are)."""
    sys.stderr.flush()
    sys.stderr.buffer.write(os.fsencode(text) + b"\n")
    sys.stderr.buffer.flush()


def cannot_open(name, err):
    say(f"*** ERROR *** Cannot open '{name}'!\n************* Reason: {os.strerror(err)}")
    return 1


def answer_help_or_version(args, program, usage_text):
    """--help or --version as the first argument: the text and status 0."""
    if not args or args[0] not in ("--help", "--version"):
        return None
    try:
        sys.stdout.write(usage_text(program) if args[0] == "--help" else
                         f"{program} {_mtx.version()}\n")
        sys.stdout.flush()
    except OSError:
        say("Error: Output file error")
        return 1
    return 0


def arguments(args, program, parse):
    """(options, names) by the program's flag table, or the exit status."""
    options, names, messages, status = parse([os.fsencode(a) for a in [program] + args])
    names = [os.fsdecode(n) for n in names]
    for _kind, text, _line, _byte in messages:
        say(text)
    if status != 0:
        return status
    if len(names) > 2:
        say("Error: Too many arguments")
        return 1
    return options, names


def start(args, program, usage_text, parse):
    """What a program does before it converts: --help or --version, the
    flags, the names, the input opened. The exit status when it stops there,
    else (options, names, the input file or None, its descriptor)."""
    done = answer_help_or_version(args, program, usage_text)
    if done is not None:
        return done
    parsed = arguments(args, program, parse)
    if isinstance(parsed, int):
        return parsed
    options, names = parsed
    try:
        infile = open(names[0], "rb") if names else None
    except OSError as e:
        return cannot_open(names[0], e.errno)
    return options, names, infile, infile.fileno() if infile else sys.stdin.fileno()


def same_file(fd, name):
    try:
        a, b = os.fstat(fd), os.stat(name)
    except OSError:
        return False
    return (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino)


def dis(args):
    started = start(args, "mtxdis", _mtx.list_usage_text, _mtx.parse_list_arguments)
    if isinstance(started, int):
        return started
    options, names, infile, in_fd = started
    try:
        if len(names) < 2:
            # Straight to standard output, the messages in their place.
            sys.stdout.flush()
            _text, status, _values = _mtx.list(in_fd, options, out_fd=sys.stdout.fileno(),
                                               report_fd=sys.stderr.fileno())
            return status
        if same_file(in_fd, names[1]):
            say("Error: Input and output are the same file")
            return 1
        text, status, values = _mtx.list(in_fd, options)
        # As mtxdis: an input that gives no listing (no MIDI file) leaves the
        # output untouched.
        if text:
            try:
                with open(names[1], "w", encoding="utf-8", errors="surrogateescape",
                          newline="") as out:
                    out.write(text)
            except OSError:
                say("Error: Can't open output file")
                return 1
        for _kind, message, _line, _byte in values:
            say(message)
        return status
    finally:
        if infile:
            infile.close()


class MidiOutput:
    """The file under its name, whole or not at all: a temporary file in the
    target's folder (symbolic links followed), made before the compiling and
    renamed over the target at the commit. An existing file keeps its
    permission bits; a new one gets 0666 less the umask. An existing file
    that is no regular file (a FIFO, a device) gets the bytes at the commit."""

    def __init__(self, name):
        self.target = os.path.realpath(name)
        self.temporary = None
        try:
            st = os.stat(self.target)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISREG(st.st_mode):
            self.mode = None
            return
        if st is not None:
            self.mode = stat.S_IMODE(st.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            self.mode = 0o666 & ~umask
        fd, self.temporary = tempfile.mkstemp(prefix=".mtxasm-",
                                              dir=os.path.dirname(self.target) or ".")
        os.close(fd)

    def commit(self, midi):
        if self.temporary is None:
            with open(self.target, "wb") as out:
                out.write(midi)
            return
        try:
            with open(self.temporary, "wb") as out:
                out.write(midi)
            os.chmod(self.temporary, self.mode)
            os.replace(self.temporary, self.target)
        except BaseException:
            self.discard()
            raise

    def discard(self):
        if self.temporary is not None and os.path.exists(self.temporary):
            os.unlink(self.temporary)


def asm(args):
    started = start(args, "mtxasm", _mtx.compile_usage_text, _mtx.parse_compile_arguments)
    if isinstance(started, int):
        return started
    options, names, infile, in_fd = started
    output = None
    try:
        if len(names) == 2:
            if same_file(in_fd, names[1]):
                say("Error: Input and output are the same file")
                return 1
            try:
                output = MidiOutput(names[1])
            except OSError as e:
                return cannot_open(names[1], e.errno)
        elif os.isatty(sys.stdout.fileno()):
            say("Error: MIDI output not written to a terminal")
            return 1
        midi, status, _values, complete = _mtx.compile(in_fd, options,
                                                       report_fd=sys.stderr.fileno())
        if not complete:
            return status  # a fatal error: no file
        try:
            if output:
                output.commit(midi)
                output = None
            else:
                sys.stdout.buffer.write(midi)
                sys.stdout.buffer.flush()
        except OSError:
            say("Error: Output file error")
            return 1
        return status
    finally:
        if output:
            output.discard()
        if infile:
            infile.close()


def main(argv=None):
    args = sys.argv[1:] if argv is None else list(argv)
    if args and args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    if not args or args[0] not in ("dis", "asm"):
        sys.stderr.write(USAGE)
        return 2
    # A reader that goes away ends the run by SIGPIPE, as it ends the programs.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    return dis(args[1:]) if args[0] == "dis" else asm(args[1:])


if __name__ == "__main__":
    sys.exit(main())
