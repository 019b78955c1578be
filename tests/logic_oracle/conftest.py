import os
import sys

# The model generator lives beside the tests (import mode "importlib" puts no test folder on sys.path).
sys.path.insert(0, os.path.dirname(__file__))
