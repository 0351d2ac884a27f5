"""Block.eval and Block.hits against sfun eval, bit for bit, and the
parameter and port names a Block is given."""

import numpy as np
import pytest

import capfront
from conftest import ARBOLIN, BREVANE, CATTREL, same_bits, sfun_eval

# Inputs one point per row, in port order; [re, im] drives a port complex.
CASES = {
    "Cattrel": (CATTREL, [[[0, 1], 2], [[0.5, -0.25], 1.0], [[1e-3, 7], 0.3], [[-2, 0], 0]]),
    "Arbolin": (ARBOLIN, [[1, 1.1e-12, 1.0e-12, 0, 3, 5, 1e-3], [1, 1.05e-12, 1.0e-12, 1, 3, 5, 1e-3],
                          [2, 1.0e-12, 1.2e-12, 0, 0, 63, 5e-3]]),
    "Brevane": (BREVANE, [[1, 1.1e-12, 1.0e-12, 0, 1e-3], [0.5, 1.0e-12, 1.3e-12, 1, 2e-3]]),
}


def as_value(v):
    return complex(v[0], v[1]) if isinstance(v, list) else v


def answer_values(answer):
    return [complex(*y) if isinstance(y, list) else y for y in answer["outputs"]]


def inputs_by_name(block, points):
    columns = list(zip(*points))
    return {name: np.array([as_value(v) for v in column]) for name, column in zip(block.inputs, columns)}


@pytest.mark.parametrize("plugin", CASES)
def test_eval_is_sfun_eval_of_each_point_alone(plugin):
    params, points = CASES[plugin]
    block = capfront.Block(plugin, params)
    outputs = block.eval(**inputs_by_name(block, points))
    for i, point in enumerate(points):
        (answer,) = sfun_eval(plugin, [{"params": params, "inputs": point}])
        for name, expected in zip(block.outputs, answer_values(answer)):
            assert same_bits(outputs[name][i], np.asarray(expected, dtype=outputs[name].dtype)), (plugin, i, name)


@pytest.mark.parametrize("plugin", CASES)
def test_hits_are_sfun_eval_lines(plugin):
    params, points = CASES[plugin]
    lines = [{"params": params, "inputs": points[0]}] + [{"inputs": p} for p in points[1:]]
    answers = sfun_eval(plugin, lines)
    block = capfront.Block(plugin, params)
    first = block.hits(**inputs_by_name(block, points[:1]))
    rest = block.hits(**inputs_by_name(block, points[1:]))
    for name, k in zip(block.outputs, range(len(block.outputs))):
        got = np.concatenate([first[name], rest[name]])
        expected = np.array([answer_values(a)[k] for a in answers], dtype=got.dtype)
        assert same_bits(got, expected), name


def test_parameters_by_name_and_element_are_the_list():
    named = capfront.Block("Cattrel", {"bp_filter": CATTREL[0], "sample_time": 1e-3})
    names = ["hp_shunt_resistance_1", "hp_shunt_resistance_2", "hp_feedback_resistance", "hp_capacitance_1",
             "hp_capacitance_2", "lp_input_resistance", "lp_junction_resistance_1", "lp_feedback_resistance",
             "lp_junction_resistance_2", "unused", "lp_feedback_capacitance_1", "lp_feedback_capacitance_2",
             "lp_shunt_capacitance", "output_gain"]
    elements = dict(zip(names, CATTREL[0]))
    del elements["unused"]  # has a default
    by_element = capfront.Block("Cattrel", {"bp_filter": elements, "sample_time": 1e-3})
    listed = capfront.Block("Cattrel", CATTREL)
    x = np.exp(1j * np.linspace(0, 2 * np.pi, 50))
    a, b, c = (blk.eval(filter_input=x, filter_input_amplitude=2.0) for blk in (named, by_element, listed))
    for name in listed.outputs:
        assert same_bits(a[name], c[name]) and same_bits(b[name], c[name])
    assert listed.units == {"filter_input": "V", "filter_input_amplitude": "V", "filter_output": "V",
                            "filter_output_amplitude": "V"}


def test_eval_broadcasts_and_keeps_the_shape():
    block = capfront.Block("Cattrel", CATTREL)
    x = np.exp(1j * np.linspace(0, 1, 12)).reshape(3, 4)
    y = block.eval(filter_input=x, filter_input_amplitude=np.array([1.0, 2.0, 3.0, 4.0]))
    assert y["filter_output"].shape == (3, 4) and y["filter_output"].dtype == np.complex128
    assert y["filter_output_amplitude"].dtype == np.float64
    one = block.eval(filter_input=x[2, 1], filter_input_amplitude=2.0)
    assert same_bits(y["filter_output"][2, 1], one["filter_output"][()])


@pytest.mark.parametrize("make, words", [
    (lambda: capfront.Block("Cattrel", {"bp_filter": CATTREL[0], "sample_tim": 1e-3}), "no parameter 'sample_tim'"),
    (lambda: capfront.Block("Cattrel", {"bp_filter": {"hp_shunt_resistance_1": 1}, "sample_time": 1e-3}),
     "element 'hp_shunt_resistance_2' is not given"),
    (lambda: capfront.Block("Cattrel", {"bp_filter": CATTREL[0]}), "parameter 'sample_time' is not given"),
    (lambda: capfront.Block("Cattrel", CATTREL).eval(filter_inptu=1.0), "no input 'filter_inptu'"),
    (lambda: capfront.Block("NoSuchBlock", []), "NoSuchBlock"),
])
def test_what_names_nothing_is_a_model_error(make, words):
    with pytest.raises(capfront.ModelError) as e:
        make()
    assert words in str(e.value)


def test_a_refused_parameter_is_the_blocks_own_words():
    params = [ARBOLIN[0], [1] * 5, ARBOLIN[2], ARBOLIN[3]]  # TIAs has six elements
    (answer,) = sfun_eval("Arbolin", [{"params": params, "inputs": [0] * 7}])
    with pytest.raises(capfront.ModelError) as e:
        capfront.Block("Arbolin", params)
    assert str(e.value) == answer["error"]
