#!/usr/bin/env bash
# Creates the netCDF files of the CMIP6 sample dataset from the CDL texts in
# netcdf/ (they are generated, not kept in the repository).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/cmip6/CMIP6/CMIP/NCC/NorESM2-LM/historical/r1i1p1f1"

make() {  # make CDL TARGET
  mkdir -p "$(dirname "$2")"
  ncgen -k nc4 -o "$2" "$here/netcdf/$1"
}

make Amon.cdl "$root/Amon/tas/gn/v20190815/tas_Amon_NorESM2-LM_historical_r1i1p1f1_gn_185001-189912.nc"
make Amon.cdl "$root/Amon/tas/gn/v20190815/tas_Amon_NorESM2-LM_historical_r1i1p1f1_gn_190001-194912.nc"
make Omon.cdl "$root/Omon/tos/gn/v20190815/tos_Omon_NorESM2-LM_historical_r1i1p1f1_gn_185001-189912.nc"
