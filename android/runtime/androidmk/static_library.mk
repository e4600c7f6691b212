$(eval $(call pl904-record-module,STATIC_LIBRARY))
