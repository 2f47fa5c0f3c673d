# CTest tests over the 68000 test vectors: every family in
# M68K_PASSING_FAMILIES runs in the four modes of the runner (one budget, one
# cycle per slice, sliced with every access redone once, and compiled: the
# instruction runs in a compiled module, whole and with the budget cut after
# each access, and through the fast rendering). A family joins the list once
# all its tests pass in all modes. The tests are skipped (exit code 77) when
# the vectors folder is absent, unless M68K_REQUIRE_VECTORS is on (CI): then
# they fail. The list is tests/passing_families.txt.
if(TARGET m68k_vectors)
  if(NOT DEFINED M68K_PASSING_FAMILIES)
    # One family per line.
    file(STRINGS ${CMAKE_SOURCE_DIR}/tests/passing_families.txt M68K_PASSING_FAMILIES)
  endif()
  # A build may run only the first N tests of each file (the sanitizer build).
  set(limit_args "")
  if(M68K_VECTOR_LIMIT)
    set(limit_args --limit ${M68K_VECTOR_LIMIT})
  endif()
  set(M68K_VECTOR_MODES straight sliced redo compiled)
  if(M68K_SANITIZE)
    # Compiled mode spends its time in TinyCC, which the sanitizers do not
    # see; the recompiler's own code is covered by the unit tests.
    list(REMOVE_ITEM M68K_VECTOR_MODES compiled)
  endif()
  foreach(family IN LISTS M68K_PASSING_FAMILIES)
    foreach(mode IN LISTS M68K_VECTOR_MODES)
      if(mode STREQUAL "straight")
        set(mode_flag "")
      else()
        set(mode_flag "--${mode}")
      endif()
      add_test(NAME vectors.${family}.${mode}
        COMMAND m68k_vectors ${mode_flag} --verbose ${limit_args}
                --dir ${CMAKE_SOURCE_DIR}/../shared/m68k-vectors --family ${family}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(vectors.${family}.${mode} PROPERTIES LABELS vectors)
      if(NOT M68K_REQUIRE_VECTORS)
        set_tests_properties(vectors.${family}.${mode} PROPERTIES SKIP_RETURN_CODE 77)
      endif()
    endforeach()
  endforeach()
endif()
