# Fails unless the program carries exactly one application manifest that
# runs it as the invoking user, declares Windows 10 and 11 and is long-path
# aware.
file(STRINGS ${PROGRAM} assemblies REGEX "<assembly ")
list(LENGTH assemblies count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${PROGRAM} holds ${count} manifests, not one")
endif()
file(STRINGS ${PROGRAM} lines REGEX "requestedExecutionLevel|supportedOS|longPathAware")
foreach(wanted
    "requestedExecutionLevel level=\"asInvoker\""
    "supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\""
    ">true</longPathAware>")
  string(FIND "${lines}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM}'s manifest lacks ${wanted}")
  endif()
endforeach()
