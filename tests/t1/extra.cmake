# test_t1: the Type 1 writer (t1/).
target_link_libraries(test_t1 PRIVATE qv_t1)
