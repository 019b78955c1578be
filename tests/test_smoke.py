import zemra


def test_package_imports_every_module():
    from zemra import _core, matrixgen, matrixgen_common, model_faults, record_sets, zemra_kernel  # noqa: F401

    assert _core.roundtrip({"a": (1, 2.5, None)}) == {"a": (1, 2.5, None)}
    assert zemra.__all__ == ["solve", "generative_solve", "generative_feedback"]
    from zemra.genai import (  # noqa: F401
        _method_base, model_catalogue, zemra_cafa, zemra_chain_of_experts, zemra_chain_of_thought, zemra_drafting,
        zemra_drafting_threadloom, zemra_reflexion, zemra_standard, zemra_tree_of_thoughts)
