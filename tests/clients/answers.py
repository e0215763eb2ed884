#!/usr/bin/env python3
"""Checks one answer of the service that a client wrote to a file; prints what is wrong and exits
1, or exits 0.

  answers.py listed ANSWER NAME      a JSON listing whose entries have the four fields, NAME among
                                     them
  answers.py deleted ANSWER NAME     a JSON listing (null when empty) without NAME
  answers.py signal ANSWER DOCUMENT  the twelve leads under their keys, in order, each the values of
                                     the document's rhythm channel of that lead divided by 1000
"""
import json
import sys
import xml.etree.ElementTree as ElementTree

LEADS = {"I": "I", "II": "II", "III": "III", "aVR": "AVR", "aVL": "AVL", "aVF": "AVF",
         "V1": "V1", "V2": "V2", "V3": "V3", "V4": "V4", "V5": "V5", "V6": "V6"}
FIELDS = ["fileName", "patientName", "recordTime", "modificationTime"]


def load(path):
    with open(path, "rb") as answer:
        text = answer.read()
    try:
        return json.loads(text, object_pairs_hook=lambda pairs: pairs)
    except ValueError:
        sys.exit(f"not JSON: {text[:120]!r}")


def names(listing):
    if listing is None:
        return []
    if not isinstance(listing, list):
        sys.exit(f"not a list: {str(listing)[:120]}")
    for entry in listing:
        if [key for key, _ in entry] != FIELDS:
            sys.exit(f"an entry's fields: {entry}")
    return [dict(entry)["fileName"] for entry in listing]


def rhythm_channels(document):
    for wavedata in ElementTree.parse(document).iter("wavedata"):
        if wavedata.findtext("type") == "ECG_RHYTHMS":
            return {channel.findtext("name"): [int(n) for n in channel.findtext("data").split(",")]
                    for channel in wavedata.iter("channel")}
    sys.exit(f"{document}: no rhythm wavedata")


def main(what, answer, operand):
    if what == "listed":
        if operand not in names(load(answer)):
            sys.exit(f"{operand} not listed")
    elif what == "deleted":
        if operand in names(load(answer)):
            sys.exit(f"{operand} still listed")
    elif what == "signal":
        leads = load(answer)
        if not isinstance(leads, list) or [key for key, _ in leads] != list(LEADS):
            sys.exit(f"not the twelve leads: {str(leads)[:120]}")
        channels = rhythm_channels(operand)
        for key, values in leads:
            expected = [n / 1000 for n in channels[LEADS[key]]]
            if values != expected:
                sys.exit(f"lead {key}: {len(values)} values, not the document's {len(expected)}"
                         if len(values) != len(expected) else f"lead {key}: other values")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
