# Sourced by the benchmark scripts. make_templates DIR writes one small real
# netCDF file per MIP table into DIR, for the attribute reading of the
# generated CMIP6 trees.
make_templates() {
  local dir=$1 spec table frequency realm
  mkdir "$dir"
  for spec in "3hr 3hr atmos" "Amon mon atmos" "Lmon mon land" "Omon mon ocean" "day day atmos"; do
    read -r table frequency realm <<<"$spec"
    cat >"$dir/$table.cdl" <<CDL
netcdf t {
dimensions:
	time = 1 ;
variables:
	double time(time) ;
		:frequency = "$frequency" ;
		:realm = "$realm" ;
		:table_id = "$table" ;
data:
 time = 0 ;
}
CDL
    ncgen -o "$dir/$table.nc" "$dir/$table.cdl"
  done
}
