# Evaluates bionic's own Android.mk files and writes down every module they
# declare, with all of its LOCAL_ variables, into $(PL904_DUMP): one line per
# variable, "CLASS|VARIABLE|VALUE", each module opened by "CLASS|BEGIN|".
# Nothing is built here: android/runtime/androidmk.py reads the record.
#
# Run from the directory that holds the unpacked bionic/ tree:
#   make -r -R -s -f .../main.mk PL904_DUMP=FILE TARGET_ARCH=arm ...
PL904_STUB_DIR := $(patsubst %/,%,$(dir $(abspath $(lastword $(MAKEFILE_LIST)))))
include $(PL904_STUB_DIR)/definitions.mk

include bionic/libc/Android.mk
include bionic/libm/Android.mk
include bionic/libdl/Android.mk
include bionic/linker/Android.mk

# The global variables that the build description needs besides the modules.
$(foreach v,$(PL904_GLOBALS),$(file >>$(PL904_DUMP),GLOBAL|$(v)|$(strip $($(v)))))

.PHONY: pl904-dump
pl904-dump: ; @:
.DEFAULT_GOAL := pl904-dump
