import os
import sys

# The tree builders live beside the tests (import mode "importlib" puts no test folder on sys.path).
sys.path.insert(0, os.path.dirname(__file__))
