$(eval $(call pl904-record-module,SHARED_LIBRARY))
