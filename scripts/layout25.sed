# The files the store's renames moved, for code written against the old names
# (sed -i -f scripts/layout25.sed FILE...; the order matters: the old dev_store first).
s#store/dev_store\.hpp#store/dev_seed.hpp#g
s#store/dev_store\.cpp#store/dev_seed.cpp#g
s#store/dev_journal\.hpp#store/dev_store.hpp#g
s#store/dev_journal\.cpp#store/dev_store.cpp#g
