import zemra


def test_package_imports_every_module():
    from zemra import _core, matrixgen, matrixgen_common, model_faults, record_sets, zemra_kernel  # noqa: F401

    assert _core.roundtrip({"a": (1, 2.5, None)}) == {"a": (1, 2.5, None)}
    assert zemra.__all__ == ["solve"]
