"""The yield of the front end's gain: 2000 Monte Carlo runs of yield.toml
(the diffamp's resistors within 1 %, the coupling coefficient and the
divider capacitances drawn), each measuring the demodulated output at
ΔC = +0.1 pF, against limits of ±2 % about the nominal output.

    PYTHONPATH=build/release/python python3 examples/python/monte_carlo_yield.py [OUT_FOLDER]

prints the figures of README.md and draws yield.png."""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import capfront  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "."
model = capfront.Model(os.path.join(os.path.dirname(os.path.abspath(__file__)), "yield.toml"))
nominal = model.run().measurements["out"]
runs = model.monte_carlo(2000, seed=7)
values = runs["out"]
low, high = 0.98 * nominal, 1.02 * nominal
inside = (values >= low) & (values <= high)
print(f"nominal output: {nominal:.6g} V")
print(f"runs: {len(runs)}, failed: {int(np.sum(runs['failure'] != ''))}")
print(f"mean: {values.mean():.6g} V, sample deviation: {values.std(ddof=1):.4g} V")
print(f"yield within +-2 %: {inside.mean():.4f}")
gain = runs["front_end.diffamp.diffamp_feedback_resistance"] / runs["front_end.diffamp.diffamp_input_resistance"]
print(f"correlation of the output with Rf/Rin: {np.corrcoef(gain, values)[0, 1]:.4f}")

fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
a.hist(values, bins=45, color="tab:blue")
for x in (low, high):
    a.axvline(x, color="tab:red", linestyle="--")
a.set_xlabel("demodulated output at ΔC = +0.1 pF (V)")
a.set_ylabel("runs")
a.set_title(f"yield {inside.mean():.1%} within ±2 %")
b.scatter(gain, values, s=4, c=np.where(inside, "tab:blue", "tab:red"))
b.set_xlabel("Rf / Rin drawn")
b.set_ylabel("output (V)")
b.set_title("the output follows the diffamp's gain")
fig.suptitle("Monte Carlo of the front end's gain, 2000 runs")
fig.tight_layout()
fig.savefig(os.path.join(out, "yield.png"), dpi=100)
