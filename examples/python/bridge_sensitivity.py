"""The bridge's sensitivity, swept: the front end (Arbolin) into the
band-pass filter (Cattrel), demodulated along the phase of a positive
difference, evaluated over ΔC = C1 - C2 from -0.2 pF to +0.2 pF about
C0 = 1 pF for each diffamp feedback resistance and trim code, the slope of a
least-squares line through the 1001 points being the sensitivity.

    PYTHONPATH=build/release/python python3 examples/python/bridge_sensitivity.py [OUT_FOLDER]

prints the figures of README.md and draws sensitivity.png."""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import capfront  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "."
TRANSFORMER = [2e-3, 2e-3, 4e-3, 5e-12, 5e-12, 20e-12, 20e-12, 1e-12, 0.95]
TIAS = [100e-12, 100e-12, 10e-12, 1e-12, 1e5, 1e-3]
BP_FILTER = [10000, 10000, 10000, 1e-9, 1e-9, 10000, 10000, 20000, 10000, 0, 5e-11, 5e-11, 1e-9, 1]
PHASE = 0.7453443942677722  # of the filtered phasor for C1 > C2, as in examples/moving_mass
C0 = 1e-12
delta = np.linspace(-0.2e-12, 0.2e-12, 1001)
feedback = np.array([25e3, 50e3, 100e3, 150e3, 200e3])
codes = np.arange(0, 11)

filt = capfront.Block("Cattrel", {"bp_filter": BP_FILTER, "sample_time": -1})


def demodulated(feedback_resistance, code):
    front_end = capfront.Block("Arbolin", {"transformer": TRANSFORMER, "tias": TIAS,
                                           "diffamp": [1e3, 10e3, feedback_resistance, 10e-9, 100e-12],
                                           "sample_time": -1})
    fe = front_end.eval(excitation_amplitude=1.0, sense_capacitance_1=C0 + delta / 2,
                        sense_capacitance_2=C0 - delta / 2, hr_wr_mode=0, trim_code_1=code, trim_code_2=code,
                        diffamp_input_amplitude=1e-3)
    y = filt.eval(filter_input=fe["front_end_output"], filter_input_amplitude=fe["diffamp_output_amplitude"])
    phasor = y["filter_output"]
    return phasor.real * np.cos(PHASE) + phasor.imag * np.sin(PHASE)


def slope(v):
    return np.polyfit(delta * 1e12, v, 1)[0]  # V/pF


by_feedback = np.array([slope(demodulated(r, 5)) for r in feedback])
by_code = np.array([slope(demodulated(100e3, c)) for c in codes])
nominal = demodulated(100e3, 5)
line = np.polyval(np.polyfit(delta * 1e12, nominal, 1), delta * 1e12)

print(f"sensitivity at 100 kOhm, trim codes 5: {by_feedback[2]:.6g} V/pF")
print(f"output at dC = +0.2 pF: {nominal[-1]:.6g} V")
print(f"linearity error: {np.max(np.abs(nominal - line)) * 1e6:.3g} uV")
print("sensitivity / feedback resistance: " +
      ", ".join(f"{s / r * 1e3:.6g}" for s, r in zip(by_feedback, feedback)) + " V/pF per kOhm")
print(f"sensitivity at trim codes 0 and 10: {by_code[0]:.6g} and {by_code[-1]:.6g} V/pF")

fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
a.plot(feedback / 1e3, by_feedback, "o-")
a.set_xlabel("diffamp feedback resistance (kΩ)")
a.set_ylabel("sensitivity (V/pF)")
a.set_title("trim codes 5")
a.grid(True)
b.plot(codes, by_code, "s-")
b.set_xlabel("trim code (both)")
b.set_ylabel("sensitivity (V/pF)")
b.set_title("feedback 100 kΩ")
b.grid(True)
fig.suptitle("Bridge sensitivity, ΔC from −0.2 to +0.2 pF about 1 pF")
fig.tight_layout()
fig.savefig(os.path.join(out, "sensitivity.png"), dpi=100)
