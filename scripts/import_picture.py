#!/usr/bin/python3
"""Prints the import picture of the library: its rooms, their floors and
every arrow that runs back up.

    scripts/import_picture.py [SOURCE_DIR [BUILD_DIR]] [--floors-from DIR] [--check]

A room is a source file with its header (src/x.cpp and src/x.h), or a header
alone. An arrow A -> B says that A includes B's header or, with BUILD_DIR,
that A's object uses a symbol that B's object defines (a call through a
declaration written elsewhere shows only there). Floors are the levels of
the graph: a room stands one floor above the highest room it reaches, rooms
on a cycle share a floor, and every arrow of a cycle is one that runs back
up. Where CMakeLists.txt builds the library floor by floor (velto_floor),
an arrow to a room on no floor below its own runs up as well; --floors-from
takes those floors from another tree (an older tree judged by today's
floors, its rooms matched by name). With --check it prints only the arrows
that run up and fails when there is one (the build's floor checks catch
calls; this catches an include that calls nothing).
"""

import os
import re
import subprocess
import sys
from collections import defaultdict

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(path, src):
    rel = os.path.relpath(path, src)
    return os.path.splitext(rel)[0]


def library_sources(src):
    """Every .cpp and .h under src/, apart from the helper program's."""
    found = []
    for directory, _, names in os.walk(src):
        if os.sep + "helper" in directory or directory.endswith("phonemizer_helper"):
            continue
        found += [os.path.join(directory, n) for n in names if n.endswith((".cpp", ".h"))]
    return sorted(found)


def include_arrows(src, files, rooms):
    arrows = set()
    for path in files:
        text = open(path, encoding="utf-8").read()
        here = room_of(path, src)
        for name in INCLUDE.findall(text):
            for base in (os.path.dirname(path), src):
                target = os.path.normpath(os.path.join(base, name))
                if os.path.exists(target) and target.startswith(src):
                    other = room_of(target, src)
                    if other != here and other in rooms:
                        arrows.add((here, other, "include"))
                    break
    return arrows


def symbol_arrows(src, build, rooms):
    """Arrows from the objects' undefined symbols to the objects defining them."""
    objects = {}
    for directory, _, names in os.walk(build):
        for n in names:
            if not n.endswith(".cpp.o") or "floor_checks" in directory:
                continue
            path = os.path.join(directory, n)
            marker = "/src/" if "/src/" in path else None
            if marker is None:
                continue
            rel = path.split(marker, 1)[1][: -len(".cpp.o")]
            room = rel.replace("/", os.sep)
            if room in rooms and room not in objects and "tests" not in directory and "fuzz" not in directory:
                objects[room] = path
    defined, used = {}, defaultdict(set)
    for room, path in objects.items():
        out = subprocess.run(["nm", "-C", "--defined-only", path], capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split(None, 2)
            if len(parts) == 3 and parts[1] in "TDBR":
                defined.setdefault(parts[2], room)
        out = subprocess.run(["nm", "-C", "-u", path], capture_output=True, text=True).stdout
        used[room] = {line.split(None, 1)[1] for line in out.splitlines() if line.strip()}
    arrows = set()
    for room, names in used.items():
        for name in names:
            other = defined.get(name)
            if other is not None and other != room:
                arrows.add((room, other, "call"))
    return arrows


def components(rooms, edges):
    """Strongly connected components (Tarjan), as a map room -> component id."""
    index, low, stack, on_stack, comp = {}, {}, [], set(), {}
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in edges[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            while True:
                w = stack.pop()
                on_stack.discard(w)
                comp[w] = v
                if w == v:
                    break

    sys.setrecursionlimit(10000)
    for v in sorted(rooms):
        if v not in index:
            visit(v)
    return comp


def levels(rooms, edges, comp):
    memo = {}

    def level(c):
        if c not in memo:
            memo[c] = 0
            below = [comp[w] for v in rooms if comp[v] == c for w in edges[v] if comp[w] != c]
            memo[c] = 1 + max((level(b) for b in below), default=-1)
        return memo[c]

    return {v: level(comp[v]) for v in rooms}


def cmake_floors(root, src):
    """room -> floor and floor -> the floors below it, from velto_floor_rooms/velto_floor."""
    text = ""
    for directory, _, names in os.walk(root):
        if "CMakeLists.txt" in names and not directory.startswith(os.path.join(root, "build")):
            text += open(os.path.join(directory, "CMakeLists.txt"), encoding="utf-8").read() + "\n"
    room_floor, below = {}, {}
    for floor, body in re.findall(r"velto_floor_rooms\((\w+)\s([^)]*)\)", text):
        for source in body.split():
            room_floor[os.path.splitext(source.replace("src/", "", 1))[0]] = floor
    for floor, objects, rest in re.findall(r"velto_floor\((\w+) OBJECTS (\w+)\s*([^)]*)\)", text):
        match = re.search(r"BELOW ((?:\w+\s*)+?)(?:SOURCES|$)", rest.strip() + " ")
        below[floor] = set(match.group(1).split()) if match else set()
        if not objects.startswith(floor):
            # An object library defined in a subdirectory: its sources are its rooms.
            m = re.search(r"add_library\(" + objects + r" OBJECT\s([^)]*)\)", text)
            sub = {"velto_phonemizer_objects": "phonemizer", "velto_ssml_objects": "ssml"}.get(objects, "")
            for source in (m.group(1).split() if m else []):
                room_floor[os.path.join(sub, os.path.splitext(source)[0])] = floor
    return room_floor, below


def reaches(below, a, b):
    seen, todo = set(), [a]
    while todo:
        f = todo.pop()
        for g in below.get(f, ()):
            if g == b:
                return True
            if g not in seen:
                seen.add(g)
                todo.append(g)
    return False


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    floors_root = None
    if "--floors-from" in args:
        at = args.index("--floors-from")
        floors_root = os.path.abspath(args[at + 1])
        del args[at : at + 2]
    root = os.path.abspath(args[0] if args else ".")
    build = args[1] if len(args) > 1 else None
    src = os.path.join(root, "src")
    files = library_sources(src)
    rooms = {room_of(f, src) for f in files}
    arrows = include_arrows(src, files, rooms)
    if build:
        arrows |= symbol_arrows(src, os.path.abspath(build), rooms)
    edges = defaultdict(set)
    for a, b, _ in arrows:
        edges[a].add(b)
    comp = components(rooms, edges)
    level = levels(rooms, edges, comp)
    pairs = {(a, b) for a, b, _ in arrows}
    cyclic = sorted((a, b) for a, b in pairs if comp[a] == comp[b])
    if floors_root:
        by_name, below = cmake_floors(floors_root, os.path.join(floors_root, "src"))
        stems = {os.path.basename(r): f for r, f in by_name.items()}
        room_floor = {r: by_name.get(r, stems.get(os.path.basename(r))) for r in rooms}
        room_floor = {r: f for r, f in room_floor.items() if f}
    else:
        room_floor, below = cmake_floors(root, src)
    against_cmake = []
    for a, b in sorted(pairs):
        fa, fb = room_floor.get(a), room_floor.get(b)
        if fa and fb and fa != fb and not reaches(below, fa, fb):
            against_cmake.append((a, b))
    if check:
        for a, b in sorted(set(cyclic + against_cmake)):
            print(f"runs up: {a} -> {b}")
        return 1 if cyclic or against_cmake else 0
    print(f"{len(rooms)} rooms on {max(level.values()) + 1} floors, {len(pairs)} arrows, "
          f"{len(cyclic)} on cycles (running back up), {len(against_cmake)} against the CMake floors")
    for f in range(max(level.values()) + 1):
        print(f"  floor {f}: " + " ".join(sorted(r for r in rooms if level[r] == f)))
    kinds = defaultdict(set)
    for a, b, k in arrows:
        kinds[(a, b)].add(k)
    for a, b in cyclic:
        print(f"  on a cycle: {a} -> {b} ({', '.join(sorted(kinds[(a, b)]))})")
    for a, b in against_cmake:
        print(f"  up across floors: {a} ({room_floor[a]}) -> {b} ({room_floor[b]})")
    if room_floor:
        order = sorted(below, key=lambda f: (sum(reaches(below, f, g) for g in below), f))
        for f in order:
            print(f"  cmake {f}: " + " ".join(sorted(r for r, g in room_floor.items() if g == f)))


if __name__ == "__main__":
    sys.exit(main())
