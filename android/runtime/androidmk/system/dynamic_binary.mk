# The dynamic linker's makefile builds its executable by hand from here on.
$(eval $(call pl904-record-module,LINKER))
linked_module := $(PL904_STUB_DIR)/.unused/linker
