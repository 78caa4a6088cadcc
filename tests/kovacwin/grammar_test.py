#!/usr/bin/env python3
"""The editor grammar (editors/kvs.tmLanguage.json) against kovac's words.

Every word of `kovac --list-keywords` must be matched, as a whole word, by
the grammar rule of its kind, and every word in those rules must be one
kovac knows: the two cannot drift apart.

    grammar_test.py KOVAC GRAMMAR
"""
import json
import re
import subprocess
import sys
import unittest

KOVAC, GRAMMAR = sys.argv[1], sys.argv[2]


def kovac_words():
    out = subprocess.run([KOVAC, "--list-keywords"], capture_output=True, text=True, check=True).stdout
    words = {}
    for line in out.splitlines():
        kind, word = line.split()
        words.setdefault(kind, []).append(word)
    return words


def first_group(pattern):
    """The text of the first capturing group of a regular expression."""
    start = re.search(r"(?<!\\)\((?!\?)", pattern).start()
    depth = 0
    for i in range(start, len(pattern)):
        if pattern[i] == "(" and pattern[i - 1] != "\\":
            depth += 1
        elif pattern[i] == ")" and pattern[i - 1] != "\\":
            depth -= 1
            if depth == 0:
                return pattern[start + 1:i]
    raise ValueError("unbalanced: " + pattern)


class Grammar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.words = kovac_words()
        with open(GRAMMAR, encoding="utf-8") as f:
            cls.grammar = json.load(f)
        cls.rules = {kind: cls.grammar["repository"][kind]["begin"] for kind in cls.words}

    def test_every_kind_has_a_rule(self):
        self.assertEqual(sorted(self.words), ["command", "directive", "flow", "statement"])

    def test_every_word_is_matched_whole(self):
        for kind, words in self.words.items():
            rule = re.compile(self.rules[kind])
            for word in words:
                for line in (word, "  " + word + " $0 \"x\"", "\t" + word + "\t# note"):
                    m = rule.match(line)
                    self.assertTrue(m and m.group(1) == word, "%s %r in %r" % (kind, word, line))

    def test_the_rules_hold_no_word_kovac_does_not_know(self):
        for kind, words in self.words.items():
            listed = first_group(self.rules[kind]).split("|")
            self.assertEqual(sorted(listed), sorted(words), kind)

    def test_no_partial_or_foreign_words(self):
        # "file" must not be taken out of "file-open"; unknown words and
        # words inside a line are not keywords.
        for kind in self.words:
            rule = re.compile(self.rules[kind])
            for line in ("frobnicate", "filex", "x file", '"section"'):
                self.assertIsNone(rule.match(line), "%s %r" % (kind, line))
        m = re.compile(self.rules["command"]).match("file-open $0 x read")
        self.assertEqual(m.group(1), "file-open")
        m = re.compile(self.rules["flow"]).match("} else {")
        self.assertEqual(m.group(1), "else")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
