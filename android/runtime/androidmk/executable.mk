$(eval $(call pl904-record-module,EXECUTABLE))
