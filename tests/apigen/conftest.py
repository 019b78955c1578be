import contextlib
import io
import os
import sys

import pytest

from zemra.zemra_kernel import OPLCompiler

sys.path.insert(0, os.path.dirname(__file__))
# The random model builder of the sparse generator's differential test.
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))

gp = pytest.importorskip("gurobipy")
