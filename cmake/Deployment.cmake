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
