# Deployment values. The defaults point at a reserved example domain: a real
# deployment passes its own with -D on the cmake command line.
set(TZ_APP_SITE_HOST "app.zorvik.example" CACHE STRING "host of the service's app site")
set(TZ_TEAM_SITE_HOST "team.zorvik.example" CACHE STRING "host of the team edition's site")
set(TZ_TRUSTED_DOMAIN "zorvik.example" CACHE STRING "domain whose hosts may serve endpoint overrides")
set(TZ_FUNCTIONS_HOST "functions.zorvik.example" CACHE STRING "host of the service's cloud functions")
set(TZ_CREDITS_PURCHASE_URL "https://app.zorvik.example/credits" CACHE STRING "credits purchase page")
set(TZ_ROOM_SERVER_HOST "rooms.zorvik.example" CACHE STRING "host of the built-in room server")
set(TZ_IDP_TOKEN_URL "https://securetoken.zorvik.example/v1/token" CACHE STRING "identity provider's secure-token address")
set(TZ_IDP_API_KEY "example-api-key" CACHE STRING "identity provider's web API key")
set(TZ_DOCDB_URL "https://firestore.zorvik.example/v1" CACHE STRING "document database address")
set(TZ_DOCDB_PROJECT "zorvik-example" CACHE STRING "document database project id")
set(TZ_DOCDB_DATABASE "europe" CACHE STRING "document database id")
configure_file(${PROJECT_SOURCE_DIR}/cmake/DeploymentConfig.h.in ${PROJECT_BINARY_DIR}/generated/DeploymentConfig.h @ONLY)

# Local model files: the model hub they are downloaded from, the owner of the
# autocomplete models' repositories (one value per row), and for every file the
# hub commit it is pinned to and its SHA-256 digest. These are placeholders; a
# real build passes the pinned values with -D.
set(TZ_MODEL_HUB_BASE_URL "https://models.zorvik.example/" CACHE STRING "model hub base address, ending in /")
set(_tz_zero_revision "0000000000000000000000000000000000000000")
set(_tz_zero_digest "0000000000000000000000000000000000000000000000000000000000000000")
foreach(_tz_row QWEN35_2B GEMMA4_E2B QWEN35_4B EUROLLM_17B)
  set(TZ_MODEL_OWNER_${_tz_row} "zorvik-models" CACHE STRING "hub owner of the ${_tz_row} autocomplete model")
endforeach()
foreach(_tz_row QWEN35_2B GEMMA4_E2B QWEN35_4B EUROLLM_17B GEMMA4_E4B_IT GEMMA4_E2B_IT GEMMA4_E4B_IT_VISION GEMMA4_E2B_IT_VISION)
  set(TZ_MODEL_SHA256_${_tz_row} "${_tz_zero_digest}" CACHE STRING "SHA-256 of the ${_tz_row} model file")
endforeach()
foreach(_tz_row QWEN35_2B GEMMA4_E2B QWEN35_4B EUROLLM_17B GEMMA4_E4B_IT GEMMA4_E2B_IT)
  set(TZ_MODEL_REVISION_${_tz_row} "${_tz_zero_revision}" CACHE STRING "hub commit of the ${_tz_row} model file")
endforeach()
# The on-device speech model: its repository on the same hub, the commit it is
# pinned to, the file and its SHA-256 digest and size.
set(TZ_SPEECH_MODEL_REPOSITORY "ggerganov/whisper.cpp" CACHE STRING "hub repository of the on-device speech model")
set(TZ_SPEECH_MODEL_REVISION "5359861c739e955e79d9a303bcbc70fb988958b1" CACHE STRING "hub commit of the speech model file")
set(TZ_SPEECH_MODEL_FILE "ggml-large-v3-turbo-q5_0.bin" CACHE STRING "file name of the speech model")
set(TZ_SPEECH_MODEL_SHA256 "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2" CACHE STRING "SHA-256 of the speech model file")
set(TZ_SPEECH_MODEL_BYTES "574041195" CACHE STRING "size in bytes of the speech model file")
configure_file(${PROJECT_SOURCE_DIR}/cmake/ModelHubConfig.h.in ${PROJECT_BINARY_DIR}/generated/ModelHubConfig.h @ONLY)
