# SPDX-License-Identifier: MIT
"""The tests use the module installed into TRACMELD_PYTHON_PREFIX, never the
source tree's package."""

import os

import tracmeld


def pytest_report_header(config):
    return f"tracmeld {tracmeld.__version__} from {os.path.dirname(tracmeld.__file__)}"


def pytest_configure(config):
    prefix = os.path.realpath(os.environ["TRACMELD_PYTHON_PREFIX"])
    found = os.path.realpath(tracmeld.__file__)
    if not found.startswith(prefix + os.sep):
        raise RuntimeError(f"tracmeld was imported from {found}, not from the prefix {prefix}")
