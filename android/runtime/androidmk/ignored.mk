# Host modules and tests are not built.
