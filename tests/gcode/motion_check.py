#!/usr/bin/env python3
"""Recomputes the motion library's geometry with NumPy and compares.

  motion_check.py pose FILE    lines "mul|scale|line|circle <inputs> <results>" from the pose maths
  motion_check.py limits FILE  move records and queued segments of interpreted programs

Exit 0 when everything agrees, 1 with one line per disagreement, 77 when NumPy is missing.
"""
import math
import sys

try:
    import numpy as np
except ImportError:
    print("NumPy is not installed")
    sys.exit(77)

TOLERANCE = 1e-9
TINY = 1e-6
AXIS_VELOCITY, AXIS_ACCELERATION = 1.2, 120.0  # what the loaders give every axis
ARC_COSINE_LIMIT = 4 * math.sqrt(np.finfo(float).eps)
NO_MOVE = 1e-10 / 25.4  # inches; the canonical layer takes a shorter axis travel as none


def close(a, b, tol=TOLERANCE):
    a = np.atleast_1d(np.asarray(a, dtype=float))
    b = np.atleast_1d(np.asarray(b, dtype=float))
    return bool(np.all(np.abs(a - b) <= tol * np.maximum(1.0, np.abs(b))))


def positive_scalar(q):
    return -q if q[0] < 0 else q


def hamilton(a, b):
    # As a matrix acting on b: left multiplication by a.
    s, x, y, z = a
    left = np.array([[s, -x, -y, -z], [x, s, -z, y], [y, z, s, -x], [z, -y, x, s]])
    return positive_scalar(left @ b)


def scaled_rotation(q, k):
    v = q[1:]
    length = np.linalg.norm(v)
    angle, axis = (2 * math.atan2(length, q[0]), v / length) if length > TINY else (0.0, np.zeros(3))
    if abs(angle * k) < TINY:
        return np.array([1.0, 0, 0, 0])
    half = angle * k / 2
    return positive_scalar(np.concatenate(([math.cos(half)], axis * math.sin(half))))


def line(p0, q0, p1, q1):
    """Direction, length, rotation per radian and rotation angle of a straight move."""
    rotation = hamilton(q0 * np.array([1, -1, -1, -1]), q1)
    angle = 0.0
    if np.linalg.norm(rotation[1:]) > TINY:
        angle = 2 * math.atan2(np.linalg.norm(rotation[1:]), rotation[0])
        if angle > TINY:
            rotation = scaled_rotation(rotation, 1 / angle)
    delta = p1 - p0
    length = np.linalg.norm(delta)
    direction = np.array([1.0, 0, 0]) if length < TINY else delta / length
    return direction, length, rotation, angle


def circle(start, end, centre, normal, turns):
    """Radius, swept angle, helix vector and spiral of a circular move, the angle by atan2."""
    n = normal / np.linalg.norm(normal)
    centre = centre + np.dot(start - centre, n) * n
    if turns < 0:
        n, turns = -n, -turns - 1
    r = start - centre
    radius = np.linalg.norm(r)
    e = end - centre
    p = e - np.dot(e, n) * n
    angle = math.atan2(np.dot(np.cross(r, p), n), np.dot(r, p)) % (2 * math.pi)
    if angle < TINY:
        angle = 2 * math.pi
    return radius, angle + 2 * math.pi * turns, e - p, np.linalg.norm(p) - radius


def path_length(radius, angle, helix):
    return math.hypot(radius * angle, np.linalg.norm(helix))


def check_pose(path):
    failures = []
    counts = {}
    with open(path) as f:
        for number, text in enumerate(f, 1):
            words = text.split()
            if not words:
                continue
            kind, v = words[0], np.array([float(w) for w in words[1:]])
            counts[kind] = counts.get(kind, 0) + 1
            if kind == "mul":
                ok = close(v[8:12], hamilton(v[0:4], v[4:8]))
            elif kind == "scale":
                ok = close(v[5:9], scaled_rotation(v[0:4], v[4]))
            elif kind == "line":
                direction, length, rotation, angle = line(v[0:3], v[3:7], v[7:10], v[10:14])
                ok = close(v[14:17], direction) and close(v[17], length) and close(v[18:22], rotation) and close(
                    v[22], angle)
            elif kind == "circle":
                radius, angle, helix, spiral = circle(v[0:3], v[3:6], v[6:9], v[9:12], int(v[12]))
                ok = close(v[13], radius) and close(v[14], angle) and close(v[15:18], helix) and close(
                    v[18], spiral)
            else:
                ok = False
            if not ok:
                failures.append(f"line {number}: {text.strip()}")
    return failures, counts


def record_end(op, p):
    return np.array([p[0], p[1], p[2]] if op in (100, 101) else [p[2], p[3], p[4] if op == 102 else p[6]])


def check_move(op, used, allowed, acceleration, start, end):
    problems = []
    if used > allowed * (1 + TOLERANCE):
        problems.append(f"used velocity {used} above the allowed {allowed}")
    if op in (100, 101):
        delta = np.abs(end - start)
        delta[delta < NO_MOVE] = 0
        length = np.linalg.norm(delta)
        if length > 0:
            share = delta / length
            if np.any(used * share > AXIS_VELOCITY * (1 + TOLERANCE)):
                problems.append(f"axis velocity {used * share}")
            if np.any(acceleration * share > AXIS_ACCELERATION * (1 + TOLERANCE)):
                problems.append(f"axis acceleration {acceleration * share}")
    elif used > AXIS_VELOCITY * (1 + TOLERANCE) or acceleration > AXIS_ACCELERATION * (1 + TOLERANCE):
        # Every axis share of an arc's tangent rate is at most the rate itself.
        problems.append("arc rate above an axis limit")
    return problems


def circle_end(centre, normal, radial, perpendicular, helix, radius, angle, spiral):
    """Where a queued circle ends, from its own geometry."""
    return centre + helix + (radius + spiral) / radius * (math.cos(angle) * radial + math.sin(angle) * perpendicular)


def check_segment(words, start, previous_end):
    """"seg L|C end(3) centre(3) normal(3) turns cap acceleration target vmax amax" and then, for a
    line, its start and end, for a circle centre, normal, radial, perpendicular and helix vectors,
    radius, angle and spiral."""
    shape = words[1]
    v = np.array([float(w) for w in words[2:]])
    end, centre, normal, turns = v[0:3], v[3:6], v[6:9], int(v[9])
    cap, acceleration, target, vmax, amax = v[10:15]
    g = v[15:]
    problems = []
    slack = 0.0
    if shape == "L":
        queued_start, queued_end = g[0:3], g[3:6]
        expected = np.linalg.norm(end - start)
    else:
        queued_start = g[0:3] + g[6:9]
        queued_end = circle_end(g[0:3], g[3:6], g[6:9], g[9:12], g[12:15], g[15], g[16], g[17])
        radius, angle, helix, _ = circle(start, end, centre, normal, turns)
        expected = path_length(radius, angle, helix)
        # The planner takes the angle from an arc cosine, which near a half or a full turn is only
        # good to about the square root of the double's precision.
        if min(angle % math.pi, math.pi - angle % math.pi) < 1e-6:
            slack = radius * ARC_COSINE_LIMIT
    if previous_end is not None and not close(queued_start, previous_end):
        problems.append(f"starts at {queued_start}, not at the previous end {previous_end}")
    if not close(queued_end, end):
        problems.append(f"ends at {queued_end}, not at {end}")
    if abs(target - expected) > TOLERANCE * max(1.0, abs(expected)) + slack:
        problems.append(f"length {target!r}, NumPy {expected!r}")
    if not close(vmax, 0.95 * cap) or not close(amax, 0.95 * acceleration):
        problems.append("limits are not 0.95 of the command's")
    return problems, queued_end


def check_limits(path):
    """"program" starts a program at (0, 0, 0); "rec op P0..P6" is a command record (moves and their
    rate records, in order); "seg ..." a segment queued for one of the moves (check_segment)."""
    failures = []
    counts = {}
    position = np.zeros(3)
    rates = None
    command_start = np.zeros(3)
    previous_end = None
    with open(path) as f:
        for number, text in enumerate(f, 1):
            words = text.split()
            if not words:
                continue
            kind = words[0]
            counts[kind] = counts.get(kind, 0) + 1
            problems = []
            if kind == "program":
                position, rates, command_start, previous_end = np.zeros(3), None, np.zeros(3), None
            elif kind == "rec":
                op, p = int(words[1]), [float(w) for w in words[2:9]]
                if op == 118:
                    rates = [p[0], p[1], 0.0]
                elif op == 119 and rates is not None:
                    rates[2] = p[0]
                elif op in (100, 101, 102, 103):
                    end = record_end(op, p)
                    if rates is None:
                        problems.append("move without rate limits")
                    else:
                        problems = check_move(op, *rates, position, end)
                    position, rates = end, None
            elif kind == "seg":
                problems, previous_end = check_segment(words, command_start, previous_end)
                command_start = np.array([float(w) for w in words[2:5]])
            else:
                problems.append(f"unknown entry {kind}")
            if problems:
                failures.append(f"line {number}: {'; '.join(problems)}")
    return failures, counts


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pose", "limits"):
        print(__doc__)
        return 2
    failures, counts = (check_pose if sys.argv[1] == "pose" else check_limits)(sys.argv[2])
    for line_text in failures[:50]:
        print(line_text)
    print("checked", ", ".join(f"{n} {k}" for k, n in sorted(counts.items())), "-", len(failures), "disagree")
    return 1 if failures or not counts else 0


if __name__ == "__main__":
    sys.exit(main())
