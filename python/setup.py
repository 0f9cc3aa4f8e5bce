# Metadata in setup.cfg. No pyproject.toml on purpose: its build-system table makes pip
# fetch setuptools into an isolated build environment, which fails offline; without it pip
# builds with the setuptools already installed (Debian's), so `pip install ./python` works
# on a machine without network.
from setuptools import setup

setup()
