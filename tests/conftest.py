import os
import sys

# solve_paths.py, the helper every solving test shares, lives here (import mode "importlib"
# puts no test folder on sys.path).
sys.path.insert(0, os.path.dirname(__file__))
