# The stages of scripts/test and what each one waits for. make -j shares
# its job slots (one per core) among the four builds, whose own makes join
# its job server; each test stage starts as soon as the builds it needs are
# done, beside the others. scripts/test-stage holds what each stage runs.
#   make -k -j CORES -f scripts/test-stages.mk LOGS=FOLDER [SECOND_RELEASE=yes]
STAGE = scripts/test-stage $(LOGS)

# SECOND_RELEASE: the reproducibility test's second release is made from
# the start, beside the builds (the test waits for it).
all: test-wine test-linux test-web-asan test-web-tsan check-style \
     $(if $(SECOND_RELEASE),release-second)
.PHONY: all build-default build-linux build-web-asan build-web-tsan release-second \
        test-wine test-linux test-web-asan test-web-tsan check-style

# The builds are makes of their own, given this one's job server (+).
build-default build-linux build-web-asan build-web-tsan:
	+@$(STAGE) $@

# The native tests start the cross build's programs under Wine.
test-wine: build-default
test-linux: build-linux build-default
test-web-asan: build-web-asan
test-web-tsan: build-web-tsan
test-wine test-linux test-web-asan test-web-tsan check-style release-second:
	@$(STAGE) $@
