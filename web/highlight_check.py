"""Checks the page's colouring against the TextMate grammar: every character
of each text must have the class that stands for the innermost scope the
grammar gives it (through tests/editors_test.py's TextMate-style tokenizer).
usage: highlight_check.py GRAMMAR < JSON   ([{name, lines, classes}], one
class name or "" per character of each line)
       highlight_check.py --sample        (prints the tokenizer test's sample text)"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import editors_test  # noqa: E402

# The page's class for each scope, by prefix; no scope: no class.
CLASSES = [
    ("comment.line", "comment"),
    ("string.quoted.double", "string"),
    ("constant.character.escape", "escape"),
    ("constant.numeric.time", "time"),
    ("constant.numeric.data", "data"),
    ("keyword.control", "control"),
    ("keyword.other.statement", "statement"),
    ("keyword.other.type", "type"),
    ("keyword.other.argument", "argument"),
    ("constant.other.note", "note"),
    ("constant.numeric.", "number"),
    ("punctuation.separator.continuation", "continuation"),
]


def class_of(scopes):
    if not scopes:
        return ""
    for prefix, cls in CLASSES:
        if scopes[-1].startswith(prefix):
            return cls
    return "?" + scopes[-1]


def main():
    if sys.argv[1:] == ["--sample"]:
        print("\n".join(editors_test.SAMPLE))
        return 0
    grammar = editors_test.Grammar(sys.argv[1])
    bad = []
    for text in json.load(sys.stdin):
        scopes = grammar.tokenize(text["lines"])
        for n, (line, want_line, have_line) in enumerate(zip(text["lines"], scopes, text["classes"]), 1):
            for col, (want, have) in enumerate(zip(want_line, have_line)):
                if class_of(want) != have:
                    bad.append(f"{text['name']} line {n} col {col + 1} ({line[col]!r} in {line!r}): "
                               f"grammar {class_of(want) or 'none'}, page {have or 'none'}")
                    break
    for b in bad[:30]:
        print(b)
    if len(bad) > 30:
        print(f"... {len(bad)} lines in all")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
