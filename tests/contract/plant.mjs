// Writes a copy of docs/openapi.yaml with one planted change, as JSON, for the contract test to
// show that the session fails against a document the service does not keep.
// Usage: node plant.mjs OPENAPI_YAML CHANGE OUT_JSON
//   renamed-field       the listing's member patientName is called patient
//   list-without-null   the listing is an array only: null, the empty list, is no longer allowed
import fs from 'node:fs';
import yaml from 'js-yaml';

const [source, change, out] = process.argv.slice(2);
const contract = yaml.load(fs.readFileSync(source, 'utf8'));
const schemas = contract.components.schemas;
if (change === 'renamed-field') {
  const metadata = schemas.Metadata;
  metadata.properties = Object.fromEntries(
    Object.entries(metadata.properties).map(([key, value]) => [key === 'patientName' ? 'patient' : key, value]),
  );
  metadata.required = metadata.required.map((key) => (key === 'patientName' ? 'patient' : key));
} else if (change === 'list-without-null') {
  schemas.RecordList.type = 'array';
} else {
  console.error(`plant.mjs: no change named ${change}`);
  process.exit(64);
}
fs.writeFileSync(out, JSON.stringify(contract, null, 2));
