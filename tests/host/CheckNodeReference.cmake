# Fails when docs/nodes.md differs from what the built sgraph writes for the registered nodes.
#   cmake -DSGRAPH=<sgraph binary> -DDOC=<docs/nodes.md> -P CheckNodeReference.cmake
execute_process(COMMAND "${SGRAPH}" describe --all --format markdown
    OUTPUT_VARIABLE generated RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "sgraph describe --all --format markdown failed (${status}): ${errors}")
endif()
file(READ "${DOC}" current)
if(NOT generated STREQUAL current)
    file(WRITE "${NEW}" "${generated}")
    message(FATAL_ERROR "${DOC} is not current with the registered nodes; the current text is in "
        "${NEW}. Run scripts/update-docs (or: sgraph describe --all --format markdown > "
        "docs/nodes.md) and commit the result.")
endif()
