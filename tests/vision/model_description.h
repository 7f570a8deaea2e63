// A small vision-function description of model parameters, shared by the
// model tests and the bank-document fuzz target.
#ifndef TESTS_VISION_MODEL_DESCRIPTION_H
#define TESTS_VISION_MODEL_DESCRIPTION_H

// The ModelParameters element of a vision function with two model types
// and one settings type; MaxCount of Scale is the vision constant N.
inline const char* model_description()
{
	return R"(<VisionFunction><ModelParameters>
		<ModelParameter Name="Threshold" Type="integer"/>
		<ModelParameter Name="Scale" Type="double" MinCount="1" MaxCount="N"/>
		<ModelParameter Name="Label" Type="string" MinCount="0" MaxCount="2"/>
		<ModelType Name="Shape" ModelRoi="required">
			<ModelParameterReference Name="Threshold"/>
			<ModelParameterReference Name="Scale"/>
		</ModelType>
		<ModelType Name="Blob" ModelRoi="optional" Marker="optional">
			<ModelParameterReference Name="Threshold"/>
		</ModelType>
		<SettingsType Name="List">
			<ModelParameterReference Name="Label"/>
		</SettingsType>
	</ModelParameters></VisionFunction>)";
}

#endif
