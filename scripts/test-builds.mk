# The four builds of scripts/test: make -j shares its job slots (one per
# core) among them, and their own makes join its job server (+). Each build
# tells scripts/test when it ends, and scripts/test starts the tests that
# need it.
#   make -k -j CORES -f scripts/test-builds.mk LOGS=FOLDER
builds: build-default build-linux build-web-asan build-web-tsan
.PHONY: builds build-default build-linux build-web-asan build-web-tsan

build-default build-linux build-web-asan build-web-tsan:
	+@scripts/test-stage $(LOGS) $@
