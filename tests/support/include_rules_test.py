#!/usr/bin/python3
"""The folders of src/ include only what ARCHITECTURE.md's "may include"
table lets them, and doc/includes.dot is the picture of the tree as it is.
The rules and the picture come from tools/include_graph; a small tree of
our own shows first that they catch what they are there for.

Usage: include_rules_test.py [TOP]   (TOP: the source tree, by default the
one this file lies in)
"""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import unittest

TREES = [a for a in sys.argv[1:] if not a.startswith("-")]
TOP = os.path.abspath(TREES[0]) if TREES else \
    os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def load_include_graph():
    path = os.path.join(TOP, "tools", "include_graph")
    loader = importlib.machinery.SourceFileLoader("include_graph", path)
    spec = importlib.util.spec_from_loader("include_graph", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


graph = load_include_graph()

SMALL_TABLE = """# Architecture

| folder | owns | may include |
|---|---|---|
| base | strings | nothing of ours |
| net, http | sockets; the web client | base |
| xml | the parser | base, http (the loader fetches by URL, and so on) |
| engine/core | the floor | base, net |
| engine/mail | a room | base, engine/core, engine/fax (a stale exception) |
| engine/fax | a room | base, engine/core |
"""

SMALL_TREE = {
    "base/text.h": "",
    "net/socket.h": '#include "base/text.h"\n',
    "http/client.cpp": '#include "http/client.h"\n#include "net/socket.h"\n',  # not allowed
    "xml/loader.cpp": '#include "http/client.h"\n  #  include "base/text.h"\n',
    "engine/core/run_state.h": '#include "net/socket.h"\n',
    "engine/mail/driver.cpp": '#include "engine/core/run_state.h"\n#include "engine/fax/fax.h"\n',
    "engine/fax/fax.cpp": '#include "engine/mail/driver.h"\n',  # a sibling, not allowed
    "engine/loose/thing.cpp": '#include "base/text.h"\n',  # a folder the table does not name
}


class SmallTree(unittest.TestCase):
    """The checker on a tree made to hold one fault of each kind."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for path, text in SMALL_TREE.items():
            full = os.path.join(self.dir.name, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        with open(os.path.join(self.dir.name, "ARCHITECTURE.md"), "w") as f:
            f.write(SMALL_TABLE)

    def tearDown(self):
        self.dir.cleanup()

    def test_the_table_is_read_with_its_exceptions(self):
        order, rules, problems, _, _ = graph.load(self.dir.name)
        self.assertEqual(problems, [])
        self.assertEqual(order, ["base", "net", "http", "xml", "engine/core", "engine/mail", "engine/fax"])
        self.assertEqual(rules["base"].allowed, set())
        self.assertIs(rules["net"], rules["http"])
        self.assertEqual(rules["xml"].allowed, {"base", "http"})
        self.assertEqual(rules["xml"].exceptions, {"http": "the loader fetches by URL, and so on"})

    def test_each_fault_is_named_once(self):
        order, rules, _, pairs, folders = graph.load(self.dir.name)
        self.assertEqual(graph.check(order, rules, pairs, folders), [
            "src/engine/loose is no folder of ARCHITECTURE.md's table",
            "engine/fax may not include engine/mail (engine/fax/fax.cpp:1)",
            "http may not include net (http/client.cpp:2)",
        ])

    def test_a_stale_exception_is_named(self):
        os.remove(os.path.join(self.dir.name, "src", "engine/mail/driver.cpp"))
        order, rules, _, pairs, folders = graph.load(self.dir.name)
        self.assertIn("the exception engine/mail -> engine/fax is needed by no include any more",
                      graph.check(order, rules, pairs, folders))

    def test_a_name_the_table_does_not_hold_is_refused(self):
        _, _, problems = graph.read_table(SMALL_TABLE.replace("base, net |", "base, nett |"))
        self.assertEqual(problems, ["the table lets engine/core include 'nett', which is no folder of the table"])
        _, _, problems = graph.read_table("# nothing here\n")
        self.assertEqual(len(problems), 1)

    def test_the_picture_marks_exceptions_and_faults(self):
        order, rules, _, pairs, _ = graph.load(self.dir.name)
        picture = graph.dot(order, rules, pairs)
        self.assertIn('"xml" -> "http" [style=dashed];', picture)
        self.assertIn('"http" -> "net" [color="red"];', picture)
        self.assertIn('"engine/mail" -> "engine/core";', picture)


class ThisTree(unittest.TestCase):
    """The tree itself."""

    def test_every_include_is_allowed_and_every_exception_needed(self):
        order, rules, problems, pairs, folders = graph.load(TOP)
        self.assertGreater(sum(len(p) for p in pairs.values()), 100)  # the includes were read
        problems += graph.check(order, rules, pairs, folders)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_committed_picture_is_current(self):
        order, rules, _, pairs, _ = graph.load(TOP)
        with open(os.path.join(TOP, "doc", "includes.dot"), encoding="utf-8") as f:
            self.assertEqual(f.read(), graph.dot(order, rules, pairs),
                             "doc/includes.dot is not what the tree gives now: run tools/include_graph")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + [a for a in sys.argv[1:] if a.startswith("-")])
