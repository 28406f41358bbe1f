#!/usr/bin/env python3
"""A warm Python client of a LibreHardwareMonitor data.json: the yardstick
bridgebench holds the lhm source's round against.

    lhm_client.py URL ROUNDS

Each round is one urllib GET of URL and json.loads of the body, then a walk
equal to the source's (the sensors under each node's "Children", their
Text, Value, Min, Max, Type and SensorId). The first tenth of the rounds
warm up; the others are timed with time.perf_counter_ns. Prints
"lhm_client: median NS min NS sensors N".
"""
import json
import statistics
import sys
import time
import urllib.request


def walk(node, found):
    children = node.get("Children") or []
    if isinstance(children, list):
        for child in children:
            if isinstance(child, dict):
                walk(child, found)
    if node.get("SensorId") or node.get("Type") or (not children and node.get("Value")):
        found.append((node.get("Text"), node.get("Value"), node.get("Min"), node.get("Max"),
                      node.get("Type"), node.get("SensorId")))


def main():
    url, rounds = sys.argv[1], int(sys.argv[2])
    times = []
    sensors = 0
    for i in range(rounds + rounds // 10 + 1):
        start = time.perf_counter_ns()
        with urllib.request.urlopen(url, timeout=5) as answer:
            tree = json.loads(answer.read())
        found = []
        walk(tree, found)
        took = time.perf_counter_ns() - start
        sensors = len(found)
        if i > rounds // 10:
            times.append(took)
    print(f"lhm_client: median {statistics.median(times):.0f} min {min(times)} sensors {sensors}")


if __name__ == "__main__":
    main()
