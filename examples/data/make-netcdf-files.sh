#!/usr/bin/env bash
# Creates the netCDF files of the CMIP6, CMIP6Plus and CMIP7 sample datasets,
# whose attributes tesmo-ingest reads, from the CDL texts in netcdf/ (they
# are generated, not kept in the repository).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

make() {  # make CDL TARGET
  mkdir -p "$(dirname "$2")"
  ncgen -k nc4 -o "$2" "$here/netcdf/$1"
}

root="$here/cmip6/CMIP6/CMIP/NCC/NorESM2-LM/historical/r1i1p1f1"
make Amon.cdl "$root/Amon/tas/gn/v20190815/tas_Amon_NorESM2-LM_historical_r1i1p1f1_gn_185001-189912.nc"
make Amon.cdl "$root/Amon/tas/gn/v20190815/tas_Amon_NorESM2-LM_historical_r1i1p1f1_gn_190001-194912.nc"
make Omon.cdl "$root/Omon/tos/gn/v20190815/tos_Omon_NorESM2-LM_historical_r1i1p1f1_gn_185001-189912.nc"

root="$here/cmip6plus/CMIP6Plus/CMIP/NCC/NorESM2-LM/historical/r1i1p1f1"
make Amon.cdl "$root/Amon/tas/gn/v20240501/tas_Amon_NorESM2-LM_historical_r1i1p1f1_gn_185001-189912.nc"

root="$here/cmip7/MIP-DRS7/CMIP7/CMIP/CCCma/CanESM6-0-MR/historical/r2i1p1f1/glb/mon"
make cmip7-tas.cdl "$root/tas/tavg-h2m-hxy-u/g121/v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_185001-189912.nc"
make cmip7-tas.cdl "$root/tas/tavg-h2m-hxy-u/g121/v20250622/tas_tavg-h2m-hxy-u_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_190001-194912.nc"
make cmip7-tos.cdl "$root/tos/tavg-u-hxy-sea/g121/v20250622/tos_tavg-u-hxy-sea_mon_glb_g121_CanESM6-0-MR_historical_r2i1p1f1_185001-189912.nc"
