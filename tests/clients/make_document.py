#!/usr/bin/env python3
"""Writes a resting 12-lead examination as the electrocardiograph uploads it: device and patient
data, the start date and time, a median-beat wavedata and ten seconds of rhythm at 500 Hz for the
twelve leads (integers in microvolts), and an interpretation; about 230 KB.

The limb leads follow from I and II as the device derives them (III = II - I, aVR = -(I + II) / 2,
aVL = I - II / 2, aVF = II - I / 2); the same arguments always give the same bytes. The document
has CRLF line ends, as a Windows device writes it, and it begins with "<" and ends with ">" (no
final line feed), so that what the service stores, the stretch from the first "<" to the last ">",
is the whole file.

Usage: make_document.py PATIENT_ID DATE TIME OUT   (DATE yyyymmdd, TIME hhmmssmmm)
"""
import math
import random
import sys

RATE_HZ = 500
SECONDS = 10
HEART_RATE_BPM = 72
# Each precordial lead's share of the QRS and T waves, and its baseline wander.
PRECORDIAL = {"V1": (-0.6, 0.2), "V2": (-0.2, 0.6), "V3": (0.5, 0.8), "V4": (1.3, 0.9),
              "V5": (1.2, 0.7), "V6": (0.9, 0.5)}


def beat(phase):
    """The heart's electrical activity at `phase` (0..1) of a beat, in microvolts, as three parts:
    the P wave, the QRS complex and the T wave."""
    def wave(center, width, height):
        return height * math.exp(-((phase - center) / width) ** 2)
    p = wave(0.16, 0.025, 120)
    qrs = wave(0.28, 0.008, -90) + wave(0.30, 0.010, 1100) + wave(0.32, 0.009, -240)
    t = wave(0.55, 0.045, 280)
    return p, qrs, t


def leads(count, seed):
    rng = random.Random(seed)
    period = RATE_HZ * 60 / HEART_RATE_BPM
    out = {name: [] for name in ("I", "II", "III", "AVR", "AVL", "AVF", *PRECORDIAL)}
    for n in range(count):
        p, qrs, t = beat((n % period) / period)
        wander = 150 * math.sin(2 * math.pi * 0.3 * n / RATE_HZ)
        lead_i = 0.6 * (p + qrs + t) + wander + rng.gauss(0, 12)
        lead_ii = p + qrs + 1.1 * t + wander + rng.gauss(0, 12)
        values = {
            "I": lead_i, "II": lead_ii, "III": lead_ii - lead_i, "AVR": -(lead_i + lead_ii) / 2,
            "AVL": lead_i - lead_ii / 2, "AVF": lead_ii - lead_i / 2,
        }
        for name, (qrs_share, t_share) in PRECORDIAL.items():
            values[name] = 0.4 * p + qrs_share * qrs + t_share * t + 0.5 * wander + rng.gauss(0, 15)
        for name, value in values.items():
            out[name].append(round(value))
    return out


def channel(indent, name, samples, offset=None):
    lines = [f"{indent}<channel>", f"{indent}  <name>{name}</name>"]
    if offset is not None:
        lines.append(f"{indent}  <offset>{offset}</offset>")
    lines.append(f"{indent}  <data>{','.join(map(str, samples))}</data>")
    lines.append(f"{indent}</channel>")
    return lines


def document(patient_id, date, time):
    rhythm = leads(RATE_HZ * SECONDS, seed=1)
    medians = leads(RATE_HZ * 6 // 10, seed=2)
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<ecgexam schemaversion="3.2">',
        "  <device>",
        "    <model>EC-12 Rest</model>",
        "    <serial>SN40021877</serial>",
        "    <software>4.11.2</software>",
        "  </device>",
        "  <patdata>",
        f"    <id>{patient_id}</id>",
        "    <lastname>Doe</lastname>",
        "    <firstname>Jane</firstname>",
        "    <sex>F</sex>",
        "    <birthdate>19700412</birthdate>",
        "  </patdata>",
        "  <examdescript>",
        "    <startdatetime>",
        f"      <date>{date}</date>",
        f"      <time>{time}</time>",
        "    </startdatetime>",
        "    <operator>R. Meyer</operator>",
        "  </examdescript>",
        "  <eventdata>",
        "    <event>",
        "      <eventtype>REST</eventtype>",
        "      <wavedata>",
        "        <type>ECG_MEDIANS</type>",
        f"        <samplerate>{RATE_HZ}</samplerate>",
    ]
    for name, samples in medians.items():
        lines += channel("        ", name, samples)
    lines += [
        "      </wavedata>",
        "      <wavedata>",
        "        <type>ECG_RHYTHMS</type>",
        f"        <samplerate>{RATE_HZ}</samplerate>",
        '        <resolution unit="uV">1</resolution>',
        f'        <duration unit="ms">{SECONDS * 1000}</duration>',
        "        <filter><highpass>0.05</highpass><lowpass>150</lowpass><mains>50</mains></filter>",
    ]
    for name, samples in rhythm.items():
        lines += channel("        ", name, samples, offset=0)
    lines += [
        "      </wavedata>",
        "    </event>",
        "  </eventdata>",
        "  <interpretation>",
        "    <statement>Sinus rhythm</statement>",
        "    <statement>Normal ECG</statement>",
        "  </interpretation>",
        "</ecgexam>",
    ]
    return "\r\n".join(lines).encode("ascii")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    with open(sys.argv[4], "wb") as out:
        out.write(document(*sys.argv[1:4]))
