# SPDX-License-Identifier: GPL-3.0-or-later
# The version and its date, read from the newest entry of debian/changelog: the one place where a
# release is numbered. project(VERSION), the plug-ins, tarvio-render --version, the manual pages
# and the AppStream release all take them from here, and dpkg-buildpackage numbers the package
# from the same line.
#
#   include(cmake/ChangelogVersion.cmake)   (before project())
#
# Sets TARVIO_VERSION (the package version, e.g. 1.0.0 or 1.1.0~rc1), TARVIO_VERSION_NUMERIC
# (its leading numbers, as project() takes them), TARVIO_RELEASE_DATE (2026-12-16) and
# TARVIO_MAN_DATE (December 2026). A changelog that does not read as expected stops configuring:
# a build without a version would ship a wrong one.

set(tarvio_changelog "${CMAKE_CURRENT_LIST_DIR}/../debian/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${tarvio_changelog}")
file(STRINGS "${tarvio_changelog}" tarvio_changelog_head REGEX "^tarvio \\(|^ -- " LIMIT_COUNT 2)
list(LENGTH tarvio_changelog_head tarvio_changelog_lines)

if(NOT tarvio_changelog_lines EQUAL 2)
    message(FATAL_ERROR "${tarvio_changelog}: no entry 'tarvio (VERSION) ...' with its ' -- ' line")
endif()

list(GET tarvio_changelog_head 0 tarvio_entry)
list(GET tarvio_changelog_head 1 tarvio_trailer)

if(NOT tarvio_entry MATCHES "^tarvio \\(([0-9]+(\\.[0-9]+)*)([~+.A-Za-z0-9-]*)\\)")
    message(FATAL_ERROR "${tarvio_changelog}: '${tarvio_entry}' holds no version that starts with numbers")
endif()

set(TARVIO_VERSION "${CMAKE_MATCH_1}${CMAKE_MATCH_3}")
set(TARVIO_VERSION_NUMERIC "${CMAKE_MATCH_1}")

# " -- Name <address>  Wed, 16 Dec 2026 00:00:00 +0000" (RFC 5322, as dch writes it)
if(NOT tarvio_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    message(FATAL_ERROR "${tarvio_changelog}: '${tarvio_trailer}' holds no date as dch writes it")
endif()

set(tarvio_day "${CMAKE_MATCH_1}")
set(tarvio_month_abbreviation "${CMAKE_MATCH_2}")
set(tarvio_year "${CMAKE_MATCH_3}")
set(tarvio_months Jan January Feb February Mar March Apr April May May Jun June
                  Jul July Aug August Sep September Oct October Nov November Dec December)
list(FIND tarvio_months "${tarvio_month_abbreviation}" tarvio_month_index)

if(tarvio_month_index EQUAL -1)
    message(FATAL_ERROR "${tarvio_changelog}: '${tarvio_month_abbreviation}' is no month")
endif()

math(EXPR tarvio_month_name_index "${tarvio_month_index} + 1")
math(EXPR tarvio_month_number "${tarvio_month_index} / 2 + 1")
list(GET tarvio_months ${tarvio_month_name_index} tarvio_month_name)

if(tarvio_month_number LESS 10)
    set(tarvio_month_number "0${tarvio_month_number}")
endif()

if(tarvio_day LESS 10)
    set(tarvio_day "0${tarvio_day}")
endif()

set(TARVIO_RELEASE_DATE "${tarvio_year}-${tarvio_month_number}-${tarvio_day}")
set(TARVIO_MAN_DATE "${tarvio_month_name} ${tarvio_year}")
