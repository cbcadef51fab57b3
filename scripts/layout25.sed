# Code written against the old layout, moved onto the new (sed -i -f scripts/layout25.sed
# FILE...). The store's renamed headers (the order matters: the old dev_store first):
s#store/dev_store\.hpp#store/dev_seed.hpp#g
s#store/dev_store\.cpp#store/dev_seed.cpp#g
s#store/dev_journal\.hpp#store/dev_store.hpp#g
s#store/dev_journal\.cpp#store/dev_store.cpp#g
# The core's copies of the model names, now yangedge's (ye_models.hpp); device code only.
s/\([^:]\|^\)\bkNativeCfgModule\b/\1yangedge::kNativeCfgModule/g
s/\([^:]\|^\)\bkNativeOperModule\b/\1yangedge::kNativeOperModule/g
s/\([^:]\|^\)\bkPrivateModule\b/\1yangedge::kPrivateOperModule/g
s/\([^:]\|^\)\bkOcModule\b/\1yangedge::kOpenConfigModule/g
s/\([^:]\|^\)\bkOcRoot\b/\1yangedge::kOpenConfigRoot/g
