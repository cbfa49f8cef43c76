# The stages of scripts/test and what each one waits for. make -j shares
# its job slots (one per core) among the four builds, whose own makes join
# its job server; each test stage starts as soon as the builds it needs are
# done, beside the others. scripts/test-stage holds what each stage runs.
#   make -k -j CORES -f scripts/test-stages.mk LOGS=FOLDER [RELEASES=yes]
STAGE = scripts/test-stage $(LOGS)

# RELEASES: the two tests that make whole releases of their own start with
# the builds: the reproducibility test's second release (the test waits for
# it) and the signed-release test, which needs nothing of the run's build.
all: test-wine test-linux test-web-asan test-web-tsan check-style \
     $(if $(RELEASES),release-second test-signing)
.PHONY: all build-default build-linux build-web-asan build-web-tsan release-second \
        test-signing test-wine test-linux test-web-asan test-web-tsan check-style

# The builds are makes of their own, given this one's job server (+).
build-default build-linux build-web-asan build-web-tsan:
	+@$(STAGE) $@

# The native tests start the cross build's programs under Wine.
test-wine: build-default
test-linux: build-linux build-default
test-web-asan: build-web-asan
test-web-tsan: build-web-tsan
test-wine test-linux test-web-asan test-web-tsan check-style release-second test-signing:
	@$(STAGE) $@
