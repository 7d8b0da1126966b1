# The prebuilt llama.cpp libraries that scripts/bootstrap unpacks into .deps/llama.
# Three imported targets: llama::ggml_base (ggml core and the GGUF reader and
# writer), llama::ggml (the back-end loader) and llama::llama. The CPU back end is
# not linked: it is loaded at run time from LLAMA_LIBDIR (TZ_LLAMA_BACKEND_DIR).
set(LLAMA_PREFIX "${PROJECT_SOURCE_DIR}/.deps/llama" CACHE PATH "prefix holding the llama.cpp include/ and lib/")
set(LLAMA_LIBDIR "${LLAMA_PREFIX}/lib")

file(GLOB _tz_llama_lib "${LLAMA_LIBDIR}/libllama.v*.so")
file(GLOB _tz_ggml_lib "${LLAMA_LIBDIR}/libggml.v*.so")
set(_tz_ggml_base_lib "${LLAMA_LIBDIR}/libggml-base.so")
if(NOT _tz_llama_lib OR NOT _tz_ggml_lib OR NOT EXISTS "${_tz_ggml_base_lib}")
  message(FATAL_ERROR "llama.cpp not found in ${LLAMA_PREFIX}: run scripts/bootstrap")
endif()

add_library(llama::ggml_base SHARED IMPORTED GLOBAL)
set_target_properties(llama::ggml_base PROPERTIES IMPORTED_LOCATION "${_tz_ggml_base_lib}"
                      INTERFACE_INCLUDE_DIRECTORIES "${LLAMA_PREFIX}/include")
add_library(llama::ggml SHARED IMPORTED GLOBAL)
set_target_properties(llama::ggml PROPERTIES IMPORTED_LOCATION "${_tz_ggml_lib}"
                      INTERFACE_LINK_LIBRARIES llama::ggml_base)
add_library(llama::llama SHARED IMPORTED GLOBAL)
set_target_properties(llama::llama PROPERTIES IMPORTED_LOCATION "${_tz_llama_lib}"
                      INTERFACE_LINK_LIBRARIES llama::ggml)

# Programs that link these find them through their rpath.
set(CMAKE_BUILD_RPATH "${LLAMA_LIBDIR}")
