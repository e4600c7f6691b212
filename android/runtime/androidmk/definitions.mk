# The few pieces of the platform's build system that bionic's makefiles call.
ifeq ($(PL904_DUMP),)
$(error PL904_DUMP must name the output file)
endif
$(file >$(PL904_DUMP),)

CLEAR_VARS := $(PL904_STUB_DIR)/clear_vars.mk
BUILD_SYSTEM := $(PL904_STUB_DIR)/system
BUILD_STATIC_LIBRARY := $(PL904_STUB_DIR)/static_library.mk
BUILD_SHARED_LIBRARY := $(PL904_STUB_DIR)/shared_library.mk
BUILD_EXECUTABLE := $(PL904_STUB_DIR)/executable.mk
BUILD_HOST_STATIC_LIBRARY := $(PL904_STUB_DIR)/ignored.mk
BUILD_HOST_SHARED_LIBRARY := $(PL904_STUB_DIR)/ignored.mk
BUILD_HOST_EXECUTABLE := $(PL904_STUB_DIR)/ignored.mk
BUILD_NATIVE_TEST := $(PL904_STUB_DIR)/ignored.mk
BUILD_HOST_NATIVE_TEST := $(PL904_STUB_DIR)/ignored.mk
BUILD_PREBUILT := $(PL904_STUB_DIR)/ignored.mk

TARGET_OUT_INTERMEDIATE_LIBRARIES := $(PL904_STUB_DIR)/.unused
TARGET_OUT_SHARED_LIBRARIES := $(PL904_STUB_DIR)/.unused/lib
TARGET_EXECUTABLE_SUFFIX :=
hide := @

# The directory of the makefile being read.
my-dir = $(patsubst %/,%,$(dir $(lastword $(MAKEFILE_LIST))))

# Sources under a directory of the current module, relative to LOCAL_PATH.
all-c-files-under = $(sort $(patsubst ./%,%,$(shell cd $(LOCAL_PATH) && find -L $(1) -name '*.c' -and -not -name '.*')))
all-S-files-under = $(sort $(patsubst ./%,%,$(shell cd $(LOCAL_PATH) && find -L $(1) -name '*.S' -and -not -name '.*')))
all-cpp-files-under = $(sort $(patsubst ./%,%,$(shell cd $(LOCAL_PATH) && find -L $(1) -name '*.cpp' -and -not -name '.*')))

# Tests, zoneinfo and the like below each library are not wanted.
all-makefiles-under =
first-makefiles-under =
all-subdir-makefiles =

# Writes the current module down (called by the BUILD_ stubs).
define pl904-record-module
$(file >>$(PL904_DUMP),$(1)|BEGIN|)
$(foreach v,$(sort $(filter LOCAL_%,$(.VARIABLES))),$(if $(strip $($(v))),$(file >>$(PL904_DUMP),$(1)|$(v)|$(strip $($(v))))))
endef
