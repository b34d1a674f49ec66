# SPDX-License-Identifier: GPL-3.0-or-later
# The version and its release day as the packaging files take them: TARVIO_VERSION (the project's
# version) and TARVIO_MAN_DATE ("December 2026", for the manual pages) from TARVIO_RELEASE_DATE
# (2026-12-16), which must be a day of that form.

set(TARVIO_VERSION "${PROJECT_VERSION}")

if(NOT TARVIO_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
    message(FATAL_ERROR "TARVIO_RELEASE_DATE '${TARVIO_RELEASE_DATE}' is not a day written YYYY-MM-DD")
endif()

set(tarvio_release_year "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^0" "" tarvio_release_month "${CMAKE_MATCH_2}")
math(EXPR tarvio_release_month "${tarvio_release_month} - 1")
set(tarvio_months January February March April May June July August September October November December)
list(GET tarvio_months ${tarvio_release_month} tarvio_release_month_name)
set(TARVIO_MAN_DATE "${tarvio_release_month_name} ${tarvio_release_year}")
